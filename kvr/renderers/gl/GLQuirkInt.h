/*
 * GLQuirkInt.h --
 *
 *    The quirk probes' cache and steps, for the tests.
 */

#ifndef GL_QUIRK_INT_H
#define GL_QUIRK_INT_H

#include "GLQuirk.h"

/* One record per renderer string, filled in order and kept for the process. */
extern GLQuirkInfo glQuirkCache[GLQUIRK_CACHE_SIZE];

/* Runs every probe with the context current and fills record. */
void GLQuirkCollect(GLQuirkInfo *record);
Bool GLQuirkVertexIDIncludesBaseVertex(void);
void GLQuirkResetState(void);
void GLQuirkSetTextureDefaults(uint32 target);
Bool GLQuirkSetupTextureViewTest(void);
Bool GLQuirkSetupMixTest(Bool bitwise);
Bool GLQuirkSetupCopyTest(void);
void GLQuirkCleanup(void);

#endif /* GL_QUIRK_INT_H */
