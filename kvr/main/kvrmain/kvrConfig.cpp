/*
 * kvrConfig.cpp --
 *
 *    Reads the display core's configuration keys into one record. The keys
 *    and their defaults are a generated table (kvrConfigKeys.cpp); this file
 *    walks it, computes the values that depend on several keys and sets the
 *    log levels of the core's modules.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dictionary.h"
#include "kvrConfigInt.h"
#include "kvrRole.h"
#include "log.h"
#include "preference.h"
#include "str.h"
#include "vm_assert.h"

KVRConfig kvrConfig;

const KVRConfigLogModule kvrConfigLogModules[KVR_CONFIG_NUM_LOG_MODULES] = {
   { "kvr",               LOG_MODULE_KVR },
   { "kvrHostCursor",     LOG_MODULE_KVR_HOST_CURSOR },
   { "kvrMouse",          LOG_MODULE_KVR_MOUSE },
   { "kvrKeyboard",       LOG_MODULE_KVR_KEYBOARD },
   { "kvrClient",         LOG_MODULE_KVR_CLIENT },
   { "kvrInput",          LOG_MODULE_KVR_INPUT },
   { "kvrFrame",          LOG_MODULE_KVR_FRAME },
   { "kvrServer",         LOG_MODULE_KVR_SERVER },
   { "kvrRenderOps",      LOG_MODULE_KVR_RENDER_OPS },
   { "kvrSWB",            LOG_MODULE_KVR_SWB },
   { "kvrCursorPosition", LOG_MODULE_KVR_CURSOR_POS },
   { "kvnc",              LOG_MODULE_KVNC },
   { "kvrDX11Window",     LOG_MODULE_KVR_DX11_WINDOW },
};

namespace {

template <typename T>
T &
ConfigField(KVRConfig *config, uint16 offset)
{
   return *reinterpret_cast<T *>(reinterpret_cast<uint8 *>(config) + offset);
}


bool
SameString(const char *a, const char *b)
{
   return a == b || (a != NULL && b != NULL && strcmp(a, b) == 0);
}


/*
 * The formatted and the plain getter may answer differently (the plain one
 * remembers the default); the plain one decides only when the formatted
 * one answered the default.
 */
char *
ConfigGetString(const char *key, const char *defaultValue, bool path)
{
   char *value = path ? Config_ReadPathNameFmt(defaultValue, "%s", key)
                      : Config_ReadStringFmt(defaultValue, "%s", key);
   if (SameString(value, defaultValue)) {
      free(value);
      value = path ? Config_ReadPathName(defaultValue, key)
                   : Config_ReadString(defaultValue, key);
   }
   return value;
}


int64
ConfigGetInt64(const char *key, int64 defaultValue)
{
   int64 value = Config_ReadInt64Fmt(defaultValue, "%s", key);
   return value == defaultValue ? Config_ReadInt64(defaultValue, key) : value;
}


void
ConfigReadKey(const KVRConfigKey &row)
{
   const KVRConfigKey *from = row.defaultFrom >= 0 ? &kvrConfigKeys[row.defaultFrom]
                                                   : NULL;

   switch ((KVRConfigType)row.type) {
   case KVR_CONFIG_BOOL: {
      Bool def = from != NULL ? ConfigField<Bool>(&kvrConfig, from->offset)
                              : (Bool)row.defaultValue;
      ConfigField<Bool>(&kvrConfig, row.offset) = KVRConfig_GetBool(row.key, def);
      break;
   }
   case KVR_CONFIG_TRISTATE:
   case KVR_CONFIG_INT: {
      int32 def = from != NULL ? ConfigField<int32>(&kvrConfig, from->offset)
                               : (int32)row.defaultValue;
      ConfigField<int32>(&kvrConfig, row.offset) =
         row.type == KVR_CONFIG_INT ? KVRConfig_GetInt(row.key, def)
                                    : KVRConfig_GetTriState(row.key, def);
      break;
   }
   case KVR_CONFIG_INT64: {
      int64 def = from != NULL ? ConfigField<int64>(&kvrConfig, from->offset)
                               : row.defaultValue;
      ConfigField<int64>(&kvrConfig, row.offset) = ConfigGetInt64(row.key, def);
      break;
   }
   case KVR_CONFIG_STRING:
   case KVR_CONFIG_PATH: {
      const char *def = from != NULL ? ConfigField<char *>(&kvrConfig, from->offset)
                                     : row.defaultString;
      ConfigField<char *>(&kvrConfig, row.offset) =
         ConfigGetString(row.key, def, row.type == KVR_CONFIG_PATH);
      break;
   }
   default:
      NOT_REACHED();
   }
}


void
ConfigReadLogLevels(void)
{
   kvrConfig.loglevel_kvrAll = KVRConfig_GetInt("loglevel.kvrAll", 0);
   for (size_t i = 0; i < KVR_CONFIG_NUM_LOG_MODULES; i++) {
      char key[64];
      Str_Sprintf(key, sizeof key, "loglevel.%s", kvrConfigLogModules[i].name);
      kvrConfig.loglevelModule[i] = KVRConfig_GetInt(key, 0);
   }
}


/* 0 keeps info; n selects debug level n, at most debug15. */
int32
ConfigLogLevel(int32 setting)
{
   if (setting == 0) {
      return LOG_LEVEL_INFO;
   }
   return (int32)std::min<int64>((int64)setting + LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG_15);
}

} // namespace


Bool
KVRConfig_GetBool(const char *key, Bool defaultValue)
{
   Bool value = Config_ReadBoolFmt(defaultValue, "%s", key);
   return value == defaultValue ? Config_ReadBool(defaultValue, key) : value;
}


int32
KVRConfig_GetTriState(const char *key, int32 defaultValue)
{
   int32 value = Config_ReadTriStateFmt(defaultValue, "%s", key);
   return value == defaultValue ? Config_ReadTriState(defaultValue, key) : value;
}


int32
KVRConfig_GetInt(const char *key, int32 defaultValue)
{
   int32 value = Config_ReadIntFmt(defaultValue, "%s", key);
   return value == defaultValue ? Config_ReadInt(defaultValue, key) : value;
}


void
KVRConfig_GetString(char **field, const char *key, const char *defaultValue)
{
   *field = ConfigGetString(key, defaultValue, false);
}


void
KVRConfig_Read(void)
{
   VERIFY(!kvrConfig.readOnce);
   memset(&kvrConfig, 0, sizeof kvrConfig);
   kvrConfig.unsafeFeaturesEnabled = KVRRole_AllowUnsafeFeatures();

   for (const KVRConfigKey &row : kvrConfigKeys) {
      if ((row.flags & KVR_CONFIG_UNSAFE_ONLY) != 0 && !kvrConfig.unsafeFeaturesEnabled) {
         continue;
      }
      ConfigReadKey(row);
   }
   ConfigReadLogLevels();

   kvrConfig.keyboardUngrabAllowed = kvrConfig.kvr_defaultAllowKeyboardUngrab &&
                                     kvrConfig.pref_allowKeyboardUngrab;
   kvrConfig.renderOpsLogCaps = kvrConfig.kvr_renderOps_verboseLogCaps ||
                                kvrConfig.kvr_renderOps_logCaps;
   kvrConfig.glAllowUnsupportedDrivers = kvrConfig.kvr_gl_allowBlacklistedDrivers ||
                                         kvrConfig.kvr_gl_allowUnsupportedDrivers;
   kvrConfig.noSHM = kvrConfig.vga_noSHM || kvrConfig.svga_noSHM ||
                     kvrConfig.xinfo_noSHM;

   kvrConfig.readOnce = TRUE;
   KVRConfig_ApplyLogLevels();
   if (kvrConfig.unsafeFeaturesEnabled) {
      Log_Info("KVRConfig: KVR UnsafeFeatures are enabled.\n");
   }
}


void
KVRConfig_ApplyLogLevels(void)
{
   int32 base = ConfigLogLevel(kvrConfig.loglevel_kvrAll);

   for (size_t i = 0; i < KVR_CONFIG_NUM_LOG_MODULES; i++) {
      int32 module = kvrConfigLogModules[i].module;
      int32 level = std::max(ConfigLogLevel(kvrConfig.loglevelModule[i]), base);
      int32 current = Log_GetModuleLevel(module);

      if (current != -1) {
         level = std::max(level, current);
      }
      Log_SetModuleLevel(module, level);
   }
}


int32
KVRConfig_GetLogLevelSetting(uint32 module)
{
   for (size_t i = 0; i < KVR_CONFIG_NUM_LOG_MODULES; i++) {
      if ((uint32)kvrConfigLogModules[i].module == module) {
         return kvrConfig.loglevelModule[i];
      }
   }
   return 0;
}


void
KVRConfig_Free(void)
{
   kvrConfig.readOnce = FALSE;
   for (const KVRConfigStringField &row : kvrConfigStrings) {
      char *&value = ConfigField<char *>(&kvrConfig, row.offset);

      if (value != NULL && row.kind == KVR_CONFIG_STRING_SECRET) {
         explicit_bzero(value, strlen(value));
      }
      free(value);
      value = NULL;
   }
}


Bool
KVRConfig_Export(void **buffer, size_t *size)
{
   Dictionary *dict = Dictionary_New();
   char *text = NULL;
   size_t textLength = 0;
   Bool ok = FALSE;

   for (const KVRConfigStringField &row : kvrConfigStrings) {
      const char *value = ConfigField<char *>(&kvrConfig, row.offset);

      if (value != NULL && *value != '\0') {
         Dictionary_PutStringFmt(dict, value, "%s", row.key);
      }
   }
   if (Dictionary_WriteToBuffer(dict, FALSE, &text, &textLength)) {
      uint8 *out = (uint8 *)malloc(sizeof kvrConfig + textLength);

      if (out != NULL) {
         KVRConfig *copy = reinterpret_cast<KVRConfig *>(out);

         memcpy(copy, &kvrConfig, sizeof kvrConfig);
         for (const KVRConfigStringField &row : kvrConfigStrings) {
            ConfigField<char *>(copy, row.offset) = NULL;
         }
         memcpy(out + sizeof kvrConfig, text, textLength);
         *buffer = out;
         *size = sizeof kvrConfig + textLength;
         ok = TRUE;
      }
      explicit_bzero(text, textLength);
      free(text);
   }
   Dictionary_Destroy(dict);
   return ok;
}


void
KVRConfig_Import(const void *buffer, size_t size)
{
   (void)buffer;
   (void)size;
   VERIFY(FALSE);
}
