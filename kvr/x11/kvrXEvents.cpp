/*
 * kvrXEvents.cpp --
 *
 *    Routing of the console display's events to the grab engine, the
 *    input devices, the window builder and the clipboard.
 */

#include "kvrXInt.h"

void
KVRXDispatchEvent(Display *display, XEvent *event)
{
   (void)display;
   (void)event;
}


void
KVRXDefineCursorOnWindows(Display *display, Cursor cursor)
{
   (void)display;
   (void)cursor;
}
