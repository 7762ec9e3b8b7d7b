/*
 * kvrConfig.h --
 *
 *    The display core's configuration record. Every power-on reads all of
 *    the core's keys once, in one fixed order, into the global kvrConfig;
 *    the modules then read their settings field by field, without a lock.
 *    The record is written only by KVRConfig_Read, on the main thread,
 *    before the core thread exists, and freed by the core thread at the
 *    end of its power-off.
 *
 *    Each key has a field named after it with the dots replaced by
 *    underscores: "kvr.gl.enableEGL" is kvrConfig.kvr_gl_enableEGL. Besides
 *    the key fields the record holds a few values derived from several
 *    keys (keyboardUngrabAllowed, renderOpsLogCaps, glAllowUnsupportedDrivers,
 *    noSHM) and the per-module log levels.
 */

#ifndef KVR_CONFIG_H
#define KVR_CONFIG_H

#include <stddef.h>

#include "vm_basic_types.h"
#include "kvrConfigRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

extern KVRConfig kvrConfig;

/*
 * Reads every key into the zeroed record, computes the derived values and
 * applies the log levels. Reading twice without KVRConfig_Free in between
 * is a fatal error.
 */
void KVRConfig_Read(void);

/* Clears the read-once flag and frees the string fields, secrets zeroed first. */
void KVRConfig_Free(void);

/*
 * The getters of the reader: a key that no layer sets, or that holds the
 * default, answers the default. KVRConfig_GetString frees nothing: it
 * stores a new string (or NULL) in *field.
 */
Bool KVRConfig_GetBool(const char *key, Bool defaultValue);
int32 KVRConfig_GetTriState(const char *key, int32 defaultValue);
int32 KVRConfig_GetInt(const char *key, int32 defaultValue);
void KVRConfig_GetString(char **field, const char *key, const char *defaultValue);

/*
 * Sets the level of each display-core log module from "loglevel.kvrAll"
 * and "loglevel.<module>" as the record holds them; never lowers a level
 * that is already set.
 */
void KVRConfig_ApplyLogLevels(void);

/*
 * The "loglevel.<module>" value the record holds for a display-core log
 * module (a row of the log module table); 0 when unset or not one of the
 * core's modules. Modules log extra detail while it is not 0.
 */
int32 KVRConfig_GetLogLevelSetting(uint32 module);

/*
 * A copy of the record with its string fields cleared, followed by a
 * serialised dictionary of every non-empty string field under its key.
 * The new buffer belongs to the caller. FALSE when it cannot be built.
 */
Bool KVRConfig_Export(void **buffer, size_t *size);
/* Importing an exported record is not supported: a fatal error. */
void KVRConfig_Import(const void *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CONFIG_H */
