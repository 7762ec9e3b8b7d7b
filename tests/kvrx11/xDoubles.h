/*
 * xDoubles.h --
 *
 *    Recording stand-ins for the modules above the X layer that its tests
 *    link: the database glue, the window builder's
 *    window table (swbDoubles.cpp), the window compositor's damage, the
 *    clipboard handlers, the presentation multiplexer and the
 *    presentation back end. Each records its call in the fake core's call list and
 *    answers from xDoubles.
 */

#ifndef X_DOUBLES_H
#define X_DOUBLES_H

#include <cstdint>
#include <map>
#include <string>

#include "rect.h"

struct XDoubles {
   std::string vmdbDisplay;          /* empty: none */
   bool hostConnected = true;
   bool hasBackend = true;
   /* Host window and presentation window per window id. */
   std::map<uint32_t, std::pair<uint64_t, uint64_t>> hostWindows;
   /* Host origin per window id for the point mapping; absent: no origin. */
   std::map<uint32_t, Point> hostOrigins;
};

extern XDoubles xDoubles;

void XDoubles_Reset(void);

/*
 * The window table that stands in for the window builder: a window with
 * its host window, flags and destination (also its host size).
 */
void XDoubles_DefineWindow(uint32_t id, uint64_t hostWindow, uint32_t flags,
                           Rect destRect = { 0, 0, 400, 300 });
void XDoubles_RemoveWindows(void);

#endif /* X_DOUBLES_H */
