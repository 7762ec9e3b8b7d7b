/*
 * svgaCmdUtilInt.h --
 *
 *    What the generated name tables (svgaCmdUtilTables.cpp, from
 *    svgaCmdUtil.tab) and svgaCmdUtil.cpp share: the two helpers every
 *    generated name function calls, and the command tables.
 */

#ifndef SVGA_CMD_UTIL_INT_H
#define SVGA_CMD_UTIL_INT_H

#include <stddef.h>

#include "svgaCmdUtil.h"

/* names[value] when value < count, else outside. */
const char *SVGA3dUtilEnumName(const char *const *names, uint32 count,
                               uint32 value, const char *outside);

/* Clears buffer, formats value by table into it and returns it. */
char *SVGA3dUtilFlagsString(uint64 value, const SVGA3dFlagName *table,
                            size_t count, char *buffer, size_t size);

/* The 2D command ids 0-46; ids without a name are retired or unused. */
#define SVGA2D_CMD_COUNT 47u

typedef struct SVGA2dCommandInfo {
   const char *name;  /* null for an id without a command */
   uint32 bodySize;   /* fixed bytes after the id */
} SVGA2dCommandInfo;

extern const SVGA2dCommandInfo svga2dCommandTable[SVGA2D_CMD_COUNT];

/* The names of the 3D command ids SVGA3D_CMD_BASE to SVGA3D_CMD_MAX - 1. */
extern const char *const svga3dCommandNames[SVGA3D_CMD_COUNT];

#endif /* SVGA_CMD_UTIL_INT_H */
