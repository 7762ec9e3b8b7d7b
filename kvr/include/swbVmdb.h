/*
 * swbVmdb.h --
 *
 *    The window builder's database glue. The user interface describes the
 *    host windows that show the guest, their overlay bitmaps and rendering
 *    fences as nodes below the core's database node; the glue turns each
 *    batch of changes into window definitions and publishes the guest
 *    screens back. The legacy view glue keeps the older contract of one
 *    view window (id 0) showing the whole desktop at a chosen scale.
 *
 *    Everything runs on the core thread.
 */

#ifndef SWB_VMDB_H
#define SWB_VMDB_H

#include "vm_basic_types.h"
#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCtx VmdbCtx;
typedef struct SWBScreenInfo SWBScreenInfo;
typedef struct SWBWinOverlayBitmap SWBWinOverlayBitmap;

/*
 * Listens below nodePath (absolute, or relative to ctx's current path)
 * through a duplicate of ctx, which keeps ctx's poll binding. On failure
 * nothing stays registered.
 */
VmdbResult SWBVmdb_PowerOn(VmdbCtx *ctx, const char *nodePath);
void SWBVmdb_PowerOff(void);
/* Screen listener: publishes the screen below "screen/#<id>/". */
void SWBVmdb_SWBManageScreen(const SWBScreenInfo *screen, uint32 event);
/* The user interface went away: drops its window and bitmap trees. */
void SWBVmdb_NotifyUINotPresent(void);
/* After a composed frame: answers the pending fence requests. */
void SWBVmdbSignalFence(void);
/* Fills bitmap (its id set) from the database, or with the default image. */
void SWBVmdbReadWindowOverlayBitmap(SWBWinOverlayBitmap *bitmap);
/* Reads the rendering keys of a mapped host window's window. */
void SWBVmdb_SetWindowRendering(uint32 windowId);

VmdbResult SWBVmdbLegacy_PowerOn(VmdbCtx *ctx, const char *nodePath);
void SWBVmdbLegacy_PowerOff(VmdbCtx *ctx, const char *nodePath);
/* Screen listener: the guest topology, desktop size and window size. */
void SWBVmdbLegacyGuestResize(const SWBScreenInfo *screen, uint32 event);
/* The "setScale" command; ctx's current path is the command's node. */
VmdbResult SWBVmdbLegacy_CmdSetScale(VmdbCtx *cmdCtx);

#ifdef __cplusplus
}
#endif

#endif /* SWB_VMDB_H */
