/*
 * ulvoInt.h --
 *
 *    The GL loader's state and its matching and logging steps, for the
 *    host bindings beside it and the tests.
 */

#ifndef ULVO_INT_H
#define ULVO_INT_H

#include "ulvo.h"

typedef struct UlvoState {
   uint8 initialized;
   uint8 loadResult;
   int32 glMajor, glMinor, glRelease;
   int32 glslMajor, glslMinor, glslRelease;   /* release stays 0 */
   int32 nvidiaMajor, nvidiaMinor;
   char *renderer;                            /* copies of GL_RENDERER and GL_VENDOR */
   char *vendor;
   void *glHandle;
   void *eglHandle;
   char *glPath;
} UlvoState;

extern UlvoState ulvoState;

/*
 * Sets the flag of every extension that list names as a whole word (case
 * ignored), unless its override word forces it; a NULL or empty list only
 * applies the overrides.
 */
void UlvoMatchExtensions(const char *list, const char *prefix, Bool verbose);
/* Logs list after prefix and title in pieces of at most 100 characters. */
void UlvoLogExtensionList(const char *prefix, const char *title, const char *list);

#endif /* ULVO_INT_H */
