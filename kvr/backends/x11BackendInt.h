/*
 * x11BackendInt.h --
 *
 *    What the X11 back end's tests read of its window records.
 */

#ifndef X11_BACKEND_INT_H
#define X11_BACKEND_INT_H

#include "vm_basic_types.h"

typedef struct X11BackendStoreSize {
   uint32 width;          /* the allocated backing store; 0 without one */
   uint32 height;
   const uint8 *pixels;
} X11BackendStoreSize;

X11BackendStoreSize X11BackendGetStoreSize(uint32 windowId);

#endif /* X11_BACKEND_INT_H */
