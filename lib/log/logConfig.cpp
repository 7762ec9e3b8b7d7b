/*
 * logConfig.cpp --
 *
 *    The configuration accessors through which the log reads its keys:
 *    the string, integer and Boolean getters and the unset test read the
 *    configuration layers; the other slots answer their argument or
 *    nothing.
 */

#include "logInt.h"
#include "preference.h"
#include "util.h"

// Supplies a table of function pointers that answers log key lookups from the program's
// configuration. A caller gets the table from Log_GetConfigAccessors and passes it back as the
// first argument of each call, where the functions ignore it. The reading slots hand the default
// and the key on to the Config_ functions; the setters have empty bodies, so a value stored
// through them is dropped. There is no state to set up or guard, since the table is constant and
// static and the returned pointer stays valid for the whole run.
static char *
LogConfigReadString(const LogConfigAccessors *, const char *def, const char *key)
{
   // The key goes in as an argument to "%s" and not as the format itself, so a percent sign in a
   // key is taken literally.
   return Config_ReadStringFmt(def, "%s", key);
}

static char *
LogConfigCopyString(const LogConfigAccessors *acc, const char *def, const char *key)
{
   // Duplicates the default, so the caller owns the result and the default stays untouched; a NULL
   // default gives NULL.
   UNUSED_PARAM(acc);
   UNUSED_PARAM(key);
   return def != NULL ? Util_StrdupOrPanic(def) : NULL;
}

static void
LogConfigSetString(const LogConfigAccessors *, const char *, const char *)
{
}

static void
LogConfigSetInt(const LogConfigAccessors *, int32, const char *)
{
}

static void
LogConfigSetBool(const LogConfigAccessors *, Bool, const char *)
{
}

static int32
LogConfigReadInt(const LogConfigAccessors *, int32 def, const char *key)
{
   return Config_ReadIntFmt(def, "%s", key);
}

static void
LogConfigSetInt64(const LogConfigAccessors *, int64, const char *)
{
}

static int64
LogConfigReadInt64(const LogConfigAccessors *, int64 def, const char *)
{
   return def;
}

static void
LogConfigSetDouble(const LogConfigAccessors *, double, const char *)
{
}

static Bool
LogConfigReadBool(const LogConfigAccessors *, Bool def, const char *key)
{
   return Config_ReadBoolFmt(def, "%s", key);
}

static uint32
LogConfigReadUint32(const LogConfigAccessors *, uint32 def, const char *)
{
   return def;
}

static int32
LogConfigReadTriState(const LogConfigAccessors *, int32 def, const char *)
{
   return def;
}

static void
LogConfigUnsetKey(const LogConfigAccessors *, const char *)
{
}

static void
LogConfigNothing(const LogConfigAccessors *)
{
}

static Bool
LogConfigIsUnset(const LogConfigAccessors *, const char *key)
{
   return Config_IsUnsetFmt("%s", key);
}

static int
LogConfigZero(const LogConfigAccessors *)
{
   return 0;
}

// The initialisers are positional, so each entry must stay at the index of its member in
// LogConfigAccessors. Slots 0 and 1 are NULL and must not be called.
static const LogConfigAccessors logConfigAccessors = {
   NULL,                     /* 0 */
   NULL,                     /* 1 */
   LogConfigReadString,      /* 2: string getter */
   LogConfigCopyString,      /* 3 */
   LogConfigCopyString,      /* 4 */
   LogConfigSetString,       /* 5 */
   LogConfigSetInt,          /* 6 */
   LogConfigSetBool,         /* 7 */
   LogConfigCopyString,      /* 8 */
   LogConfigReadInt,         /* 9: integer getter */
   LogConfigSetInt64,        /* 10 */
   LogConfigReadInt64,       /* 11 */
   LogConfigSetDouble,       /* 12 */
   LogConfigReadBool,        /* 13: Boolean getter */
   LogConfigReadUint32,      /* 14 */
   LogConfigReadTriState,    /* 15 */
   LogConfigUnsetKey,        /* 16 */
   LogConfigNothing,         /* 17 */
   LogConfigNothing,         /* 18 */
   LogConfigNothing,         /* 19 */
   LogConfigNothing,         /* 20 */
   LogConfigNothing,         /* 21 */
   LogConfigIsUnset,         /* 22 */
   LogConfigZero,            /* 23 */
   LogConfigZero,            /* 24 */
   LogConfigZero,            /* 25 */
   LogConfigZero,            /* 26 */
   LogConfigZero,            /* 27 */
};

const LogConfigAccessors *
Log_GetConfigAccessors(void)
{
   return &logConfigAccessors;
}
