/*
 * coreDoubles.h --
 *
 *    Recording stand-ins for the modules the core thread powers on, drains
 *    and ticks, with settable answers. Every call lands in one ordered
 *    call list, tagged "@core" when it ran on the core thread.
 */

#ifndef CORE_DOUBLES_H
#define CORE_DOUBLES_H

#include <map>
#include <string>
#include <vector>

#include "vm_basic_types.h"
#include "rect.h"

struct CoreDoubles {
   std::map<std::string, Bool> answers;   /* Bool calls; absent: TRUE */
   uint32 numWindows = 0;
   Bool pointerKnown = TRUE;
   Point pointer = { 0, 0 };
   Bool windowFound = TRUE;         /* a window of the group lies under the pointer */
   Bool windowDefined = TRUE;       /* and its record exists */
   uint32 hitFlags = 1;
   Rect window = { 100, 100, 300, 200 };   /* its destination rectangle */
   Bool inUngrabRegion = TRUE;
   uint32 roleMinDelay = 0;
   uint32 roleMinPeriod = 0;
   std::string coreThreadName;
   size_t coreStackSize = 0;
};

extern CoreDoubles coreDoubles;

void CoreDoubles_Reset(void);
void CoreDoubles_Record(const char *fmt, ...) PRINTF_LIKE(1, 2);
/* Records a call as it stands, without the thread's tag. */
void CoreDoubles_RecordPlain(const std::string &call);
std::vector<std::string> CoreDoubles_Calls(void);
size_t CoreDoubles_Count(const std::string &call);
/* The position of the first call that starts with prefix, or -1. */
int CoreDoubles_Find(const std::string &prefix);

#endif /* CORE_DOUBLES_H */
