/*
 * kvrConfigInt.h --
 *
 *    The tables behind the configuration record: the keys in reading
 *    order (generated into kvrConfigKeys.cpp), the string fields and the
 *    log modules whose levels the record sets.
 */

#ifndef KVR_CONFIG_INT_H
#define KVR_CONFIG_INT_H

#include "kvrConfig.h"

typedef enum KVRConfigType {
   KVR_CONFIG_BOOL,
   KVR_CONFIG_TRISTATE,
   KVR_CONFIG_INT,
   KVR_CONFIG_INT64,
   KVR_CONFIG_STRING,
   KVR_CONFIG_PATH,   /* a string with "~" and "$NAME" expanded */
} KVRConfigType;

/* Read only when the role allows unsafe features; FALSE otherwise. */
#define KVR_CONFIG_UNSAFE_ONLY 0x1u

typedef struct KVRConfigKey {
   const char *key;
   uint8 type;               /* KVRConfigType */
   uint16 offset;            /* of the field in KVRConfig */
   uint8 flags;
   int16 defaultFrom;        /* row whose value is the default, or -1 */
   int64 defaultValue;       /* Booleans, tristates and integers */
   const char *defaultString;
} KVRConfigKey;

typedef struct KVRConfigStringField {
   uint32 kind;              /* 1: a secret, zeroed before it is freed */
   const char *key;
   uint16 offset;
} KVRConfigStringField;

#define KVR_CONFIG_STRING_SECRET 1u

extern const KVRConfigKey kvrConfigKeys[KVR_CONFIG_NUM_KEYS];
extern const KVRConfigStringField kvrConfigStrings[KVR_CONFIG_NUM_STRINGS];

typedef struct KVRConfigLogModule {
   const char *name;
   int32 module;             /* row of the log module table */
} KVRConfigLogModule;

extern const KVRConfigLogModule kvrConfigLogModules[KVR_CONFIG_NUM_LOG_MODULES];

#endif /* KVR_CONFIG_INT_H */
