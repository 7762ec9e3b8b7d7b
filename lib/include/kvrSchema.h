/*
 * kvrSchema.h --
 *
 *    The declaration of the display process's own subtree /vm/#/kvr, the
 *    place where the display process and its user interface meet: the
 *    interface writes settings, window definitions and commands there, the
 *    display process publishes its state and the outcome of each command.
 *
 *    Each function declares at the context's current path and returns
 *    with path, depth and the flags word of that depth as it found them.
 */

#ifndef KVR_SCHEMA_H
#define KVR_SCHEMA_H

#include "vmdbSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole subtree, at /vm/#/kvr: the three below, then cmd to ombrelHostCursorScale. */
void KvrSchema_DeclareAll(VmdbSchemaDeclCtx *ctx);
/* view to uiHookedKeys. */
void KvrSchema_DeclareViewState(VmdbSchemaDeclCtx *ctx);
/* keyboard, keyEvent, hotkey, hotKeyPrefix, keyboardTainted. */
void KvrSchema_DeclareKeyboard(VmdbSchemaDeclCtx *ctx);
/* window, windowOverlayBitmap, screen. */
void KvrSchema_DeclareWindows(VmdbSchemaDeclCtx *ctx);
/* A VNC server's settings (enabled, port, key, ip), at any vnc node. */
void KvrSchema_DeclareVnc(VmdbSchemaDeclCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KVR_SCHEMA_H */
