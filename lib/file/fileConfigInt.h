/*
 * fileConfigInt.h --
 *
 *    The configuration reads of the temporary-directory search and the
 *    vector I/O settings, in one place.
 */

#ifndef FILE_CONFIG_INT_H
#define FILE_CONFIG_INT_H

#include "vm_basic_types.h"

Bool FileConfigReadBool(Bool defaultValue, const char *key);
int32 FileConfigReadInt(int32 defaultValue, const char *key);
/* New string, or NULL when the key and the default are both absent. */
char *FileConfigReadString(const char *defaultValue, const char *key);

#endif /* FILE_CONFIG_INT_H */
