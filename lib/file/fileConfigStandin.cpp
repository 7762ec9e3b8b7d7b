/*
 * fileConfigStandin.cpp --
 *
 *    Answers the defaults of the configuration keys read by the file
 *    library, as the typed configuration getters do before the
 *    configuration state exists. Replaced by calls to those getters once
 *    the configuration layers are part of the library.
 */

#include <stdlib.h>

#include "vm_basic_types.h"
#include "util.h"
#include "fileConfigInt.h"


Bool
FileConfigReadBool(Bool defaultValue, const char *key)
{
   (void)key;
   return defaultValue;
}


int32
FileConfigReadInt(int32 defaultValue, const char *key)
{
   (void)key;
   return defaultValue;
}


char *
FileConfigReadString(const char *defaultValue, const char *key)
{
   (void)key;
   return defaultValue == NULL ? NULL : Util_StrdupOrPanic(defaultValue);
}
