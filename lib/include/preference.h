/*
 * preference.h --
 *
 *    The process configuration: six dictionaries searched in a fixed order
 *    of precedence, and the typed getters through which every module reads
 *    its keys. Each getter takes the default that applies when no layer
 *    defines the key.
 *
 *    Layers, the first that defines a key wins:
 *       0 GLOBAL SETTINGS   <library directory>/settings
 *       1 NON PERSISTENT    filled by Preference_SetFromString
 *       2 USER PREFERENCES  ~/.tessil/preferences
 *       3 USER DEFAULTS     ~/.tessil/config
 *       4 HOST DEFAULTS     /etc/tessil/config
 *       5 SITE DEFAULTS     <library directory>/config
 *    The library directory is the host file's "libdir" ("/usr/lib/tessil").
 *
 *    The files are read once, at creation; only the non-persistent layer
 *    changes later. Before the state exists (and after Preference_Exit)
 *    every getter answers its default.
 */

#ifndef PREFERENCE_H
#define PREFERENCE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PREFERENCE_NUM_LAYERS 6

/* Creation and teardown. Both creators answer TRUE. */
Bool Preference_CreateState(void);
/* The same without the user's files. */
Bool Preference_CreateStateSystemOnly(void);
void Preference_Exit(void);

/*
 * The value of a key: a pointer into the layer that defines it, or, when
 * none does, to the remembered default (the first non-trivial default
 * given for the key). typeWord is a DictionaryType. Without a state the
 * answer is defaultValue itself. For strings the value is a char *.
 */
const void *PreferenceGet(const void *defaultValue, int typeWord,
                          const char *key);

/* Typed getters. Strings are new copies the caller frees. */
Bool Config_ReadBool(Bool defaultValue, const char *key);
int32 Config_ReadTriState(int32 defaultValue, const char *key);
int32 Config_ReadInt(int32 defaultValue, const char *key);
int64 Config_ReadInt64(int64 defaultValue, const char *key);
double Config_ReadDouble(double defaultValue, const char *key);
/* NULL when neither the key nor the default has a value. */
char *Config_ReadString(const char *defaultValue, const char *key);
/* Config_ReadString with "~" and "$NAME" expanded. */
char *Config_ReadPathName(const char *defaultValue, const char *key);

/* The same with the key built from a printf format (cut at 1023 bytes). */
Bool Config_ReadBoolFmt(Bool defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
int32 Config_ReadTriStateFmt(int32 defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
int32 Config_ReadIntFmt(int32 defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
int64 Config_ReadInt64Fmt(int64 defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
double Config_ReadDoubleFmt(double defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
char *Config_ReadStringFmt(const char *defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
char *Config_ReadStringFmt2(const char *defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);
char *Config_ReadPathNameFmt(const char *defaultValue, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

/*
 * TRUE when no layer holds an entry of its own for the key (remembered
 * defaults do not count); TRUE before the state exists.
 */
Bool Config_IsUnset(const char *key);
Bool Config_IsUnsetFmt(const char *fmt, ...) PRINTF_LIKE(1, 2);

/* defaultValue for -1 (decide automatically), else the tristate itself. */
Bool Config_ResolveTriState(Bool defaultValue, int32 value);

/*
 * Defines "name=value" in the non-persistent layer. With replace FALSE an
 * existing name stays as it is. FALSE when nothing was defined.
 */
Bool Preference_SetFromString(const char *text, Bool replace);

/* Logs every layer with its file name and its entries (secrets masked). */
void Preference_Dump(void);

#ifdef __cplusplus
}
#endif

#endif /* PREFERENCE_H */
