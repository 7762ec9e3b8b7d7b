/*
 * kvrX.h --
 *
 *    The display process's X11 main module: what the rest of the display
 *    process calls of it.
 */

#ifndef KVR_X_H
#define KVR_X_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Makes the whole pages of [address, address + length) read-only, or
 * readable and writable again; address must be page-aligned. Guards the
 * tables of operations that may only change at well-defined moments.
 * FALSE when the kernel refuses.
 */
Bool KVRX_SetPageProtection(void *address, size_t length, Bool readOnly);

#ifdef __cplusplus
}
#endif

#endif /* KVR_X_H */
