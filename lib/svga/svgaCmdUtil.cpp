/*
 * svgaCmdUtil.cpp --
 *
 *    Flag words as text and the command tables' lookups. The name lists
 *    themselves, and the function of each enumeration and flag word, are
 *    generated from svgaCmdUtil.tab into svgaCmdUtilTables.cpp.
 */

#include "str.h"
#include "svgaCmdUtil.h"
#include "svgaCmdUtilInt.h"
#include "vm_assert.h"

/* The last 2D id with a fixed body; ids past it have none. */
static constexpr uint32 SVGA2D_LAST_SIZED_CMD = 44;
/* The retired 2D ids all lie at or below this one. */
static constexpr uint32 SVGA2D_LAST_RETIRED_CMD = 32;

const char *
SVGA3dUtilEnumName(const char *const *names, uint32 count, uint32 value,
                   const char *outside)
{
   return value < count ? names[value] : outside;
}

void
SVGA3dUtil_FormatFlags(uint64 value, const SVGA3dFlagName *table, size_t count,
                       char *buffer, size_t size)
{
   if (value == 0) {
      Str_Strcat(buffer, "NONE", size);
      return;
   }
   uint64 left = value;
   bool named = false;
   for (size_t i = 0; i < count; i++) {
      if ((table[i].value & left) == 0) {
         continue;
      }
      if (named) {
         Str_Strcat(buffer, "|", size);
      }
      Str_Strcat(buffer, table[i].name, size);
      named = true;
      left &= ~table[i].value;
   }
   if (left != 0) {
      if (named) {
         Str_Strcat(buffer, "|", size);
      }
      Str_Strcat(buffer, "UNKNOWN", size);
   }
}

char *
SVGA3dUtilFlagsString(uint64 value, const SVGA3dFlagName *table, size_t count,
                      char *buffer, size_t size)
{
   VERIFY(size > 0);
   buffer[0] = '\0';
   SVGA3dUtil_FormatFlags(value, table, count, buffer, size);
   return buffer;
}

const char *
SVGA3dUtil_CommandName(uint32 id)
{
   if (id < SVGA2D_CMD_COUNT && svga2dCommandTable[id].name != nullptr) {
      return svga2dCommandTable[id].name;
   }
   if (id >= SVGA3D_CMD_BASE && id < SVGA3D_CMD_MAX) {
      return svga3dCommandNames[id - SVGA3D_CMD_BASE];
   }
   return "UnknownCommand";
}

uint32
SVGA2dUtil_CommandBodySize(uint32 id)
{
   if (id < 1 || id > SVGA2D_LAST_SIZED_CMD) {
      return 0;
   }
   return svga2dCommandTable[id].bodySize;
}

Bool
SVGA2dUtil_IsRetiredCommand(uint32 id)
{
   return id <= SVGA2D_LAST_RETIRED_CMD && svga2dCommandTable[id].name == nullptr;
}

uint32
SVGA3dUtil_BlendFactorNoDestAlpha(uint32 factor)
{
   switch (factor) {
   case SVGA3D_BLENDOP_DESTALPHA:
      return SVGA3D_BLENDOP_ONE;
   case SVGA3D_BLENDOP_INVDESTALPHA:
   case SVGA3D_BLENDOP_SRCALPHASAT:
      return SVGA3D_BLENDOP_ZERO;
   default:
      return factor;
   }
}
