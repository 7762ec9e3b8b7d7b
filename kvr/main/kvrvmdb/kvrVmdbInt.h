/*
 * kvrVmdbInt.h --
 *
 *    The core database glue's parsing of what the user interface writes,
 *    apart from the database so that it can be checked on its own.
 */

#ifndef KVR_VMDB_INT_H
#define KVR_VMDB_INT_H

#include "vm_basic_types.h"
#include "rect.h"

/*
 * The seamless-mode host cursor scale from "numerator/denominator": two
 * unsigned decimal numbers, neither 0; anything else is 1.0.
 */
double KVRVmdb_ParseCursorScale(const char *text);

/*
 * The hot-key prefix bytes of Control, Shift, Alt and GUI from each
 * modifier's generic, left and right requirement: generic 1 is 25;
 * otherwise, when generic is non-zero, left 1 adds 1, left -1 adds 2,
 * right 1 adds 4 and right -1 adds 8.
 */
void KVRVmdb_HotkeyPrefix(const int32 values[4][3], uint8 prefix[4]);

/* Moves the first primary extent after the first one to the front. */
void KVRVmdb_OrderTopology(Rect *rects, const uint8 *primary, uint32 count);

#endif /* KVR_VMDB_INT_H */
