/*
 * logModules.cpp --
 *
 *    The table of per-module log thresholds. The rows that the programs of
 *    this system log to have fixed indexes; the others carry placeholder
 *    names ("module" and the row number) so that every row has a name.
 */

#include <array>
#include <string.h>

#include "logInt.h"

namespace {

struct NamedRow {
   uint32 index;
   const char *name;
};

constexpr NamedRow namedRows[] = {
   { LOG_MODULE_KVR,               "kvr" },
   { LOG_MODULE_KVR_HOST_CURSOR,   "kvrHostCursor" },
   { LOG_MODULE_KVR_MOUSE,         "kvrMouse" },
   { LOG_MODULE_KVR_KEYBOARD,      "kvrKeyboard" },
   { LOG_MODULE_KVR_CLIENT,        "kvrClient" },
   { LOG_MODULE_KVR_INPUT,         "kvrInput" },
   { LOG_MODULE_KVR_FRAME,         "kvrFrame" },
   { LOG_MODULE_KVR_CURSOR_POS,    "kvrCursorPosition" },
   { LOG_MODULE_KVR_DX11_WINDOW,   "kvrDX11Window" },
   { LOG_MODULE_KVR_RENDER_RECORD, "kvrRenderRecord" },
   { LOG_MODULE_KVR_CONFIG,        "kvrConfig" },
   { LOG_MODULE_VMDB_SCHEMA,       "vmdbSchema" },
   { LOG_MODULE_KVR_RENDER_OPS,    "kvrRenderOps" },
   { LOG_MODULE_KVR_SERVER,        "kvrServer" },
   { LOG_MODULE_KVR_SWB,           "kvrSWB" },
   { LOG_MODULE_KVNC,              "kvnc" },
};

using PlaceholderName = std::array<char, 10>;

constexpr std::array<PlaceholderName, LOG_NUM_MODULES + 1>
MakePlaceholders()
{
   std::array<PlaceholderName, LOG_NUM_MODULES + 1> names{};
   for (uint32 i = 1; i <= LOG_NUM_MODULES; i++) {
      const char prefix[] = "module";
      for (size_t j = 0; j < 6; j++) {
         names[i][j] = prefix[j];
      }
      names[i][6] = (char)('0' + i / 100);
      names[i][7] = (char)('0' + i / 10 % 10);
      names[i][8] = (char)('0' + i % 10);
      names[i][9] = '\0';
   }
   return names;
}

constexpr auto placeholderNames = MakePlaceholders();

constexpr std::array<LogModuleRow, LOG_NUM_MODULES + 1>
MakeRows()
{
   std::array<LogModuleRow, LOG_NUM_MODULES + 1> rows{};
   for (uint32 i = 1; i <= LOG_NUM_MODULES; i++) {
      rows[i] = { placeholderNames[i].data(), { -1, -1 } };
   }
   for (const NamedRow &row : namedRows) {
      rows[row.index].name = row.name;
   }
   return rows;
}

/* Every named row sits at a distinct index inside the table. */
constexpr bool
NamedRowsAreDistinct()
{
   for (size_t i = 0; i < ARRAYSIZE(namedRows); i++) {
      if (namedRows[i].index < 1 || namedRows[i].index > LOG_NUM_MODULES) {
         return false;
      }
      for (size_t j = i + 1; j < ARRAYSIZE(namedRows); j++) {
         if (namedRows[i].index == namedRows[j].index) {
            return false;
         }
      }
   }
   return true;
}
static_assert(NamedRowsAreDistinct());

constexpr auto initialRows = MakeRows();

} // namespace


/* Constant-initialised, so it is ready before any static constructor logs. */
constinit std::array<LogModuleRow, LOG_NUM_MODULES + 1> logModuleTable = initialRows;
LogModuleRow *const logModules = logModuleTable.data();


uint32
Log_LookupModule(const char *name)
{
   if (name != NULL) {
      for (uint32 i = 1; i <= LOG_NUM_MODULES; i++) {
         if (strcmp(logModules[i].name, name) == 0) {
            return i;
         }
      }
   }
   return LOG_MODULE_NOT_FOUND;
}


const char *
Log_ModuleName(uint32 module)
{
   return module >= 1 && module <= LOG_NUM_MODULES ? logModules[module].name : NULL;
}
