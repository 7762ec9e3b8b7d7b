/*
 * xlibHeaders.h --
 *
 *    The X client library headers of the display process, included in
 *    one place. Xlib defines Bool as a macro for int, which would change
 *    this tree's Bool in every header read after it; the macro is dropped
 *    once all X headers are in. Where an X call takes a Bool pointer, pass
 *    an int.
 *
 *    Xutil's Region (a pointer to Xlib's own region record) is renamed
 *    XlibRegion, so that this tree's Region record keeps its name.
 *
 *    Include it after the test framework's headers: Xlib's None and Status
 *    macros collide with names there.
 */

#ifndef XLIB_HEADERS_H
#define XLIB_HEADERS_H

#include "vm_basic_types.h"

#define Region XlibRegion
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xinerama.h>

#undef Bool
#undef Region

#endif /* XLIB_HEADERS_H */
